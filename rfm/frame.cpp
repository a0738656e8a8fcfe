// The exported class carries no data; the private solvers forward to the
// library's linear algebra.
#include "rfm/linalg.h"
#include "rfm/vorrask.h"

CLASS_RFM::CLASS_RFM() = default;
CLASS_RFM::CLASS_RFM(const CLASS_RFM&) = default;
CLASS_RFM::~CLASS_RFM() = default;
CLASS_RFM& CLASS_RFM::operator=(const CLASS_RFM&) = default;

void CLASS_RFM::_ComputerMatrixInvert(double* a, int n) {
    vorrask::invert_in_place(a, n);
}

void CLASS_RFM::_Solve_NormalMatrix(double* a, double* b, int n) {
    vorrask::solve(a, b, n);
}
