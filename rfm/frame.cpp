// The exported class carries no data; the private solvers forward to the
// library's linear algebra.
#include <algorithm>
#include <limits>

#include "rfm/linalg.h"
#include "rfm/vorrask.h"

CLASS_RFM::CLASS_RFM() = default;
CLASS_RFM::CLASS_RFM(const CLASS_RFM&) = default;
CLASS_RFM::~CLASS_RFM() = default;
CLASS_RFM& CLASS_RFM::operator=(const CLASS_RFM&) = default;

void CLASS_RFM::_ComputerMatrixInvert(double* a, int n) {
    vorrask::detail::invert_in_place(a, n);
}

void CLASS_RFM::_Solve_NormalMatrix(double* a, double* b, int n) {
    // Without memory for the scratch copy there is no solution: say so with
    // NaN, the way every other unusable solution shows, instead of leaving
    // the right-hand side where the solution is expected.
    if (!vorrask::detail::solve(a, b, n)) std::fill(b, b + n, std::numeric_limits<double>::quiet_NaN());
}
