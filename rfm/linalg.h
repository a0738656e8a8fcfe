// Dense linear algebra of the least-squares computations: in-place inversion
// and solution of row-major systems, both without pivoting (the normal
// matrices they serve are symmetric positive definite).
#ifndef VORRASK_RFM_LINALG_H
#define VORRASK_RFM_LINALG_H

namespace vorrask {

// Replaces the n x n row-major matrix a by its inverse (Gauss-Jordan, pivots
// on the diagonal in natural order). A zero pivot gives non-finite values.
// Does nothing for n <= 0.
void invert_in_place(double* a, int n);

// Solves a x = b by Gaussian elimination on a copy of a and back
// substitution; b receives x, a is left unchanged. Does nothing for n < 1.
// Returns false, with a and b untouched, only when the scratch copy of a
// large system cannot be allocated.
bool solve(const double* a, double* b, int n);

// As solve, with a caller-provided scratch array of n * n doubles (for
// callers that must take all their memory before they start writing).
void solve_with_scratch(const double* a, double* b, int n, double* scratch);

// Orders up to this one keep the scratch copy on the stack.
constexpr int kSmallOrder = 18;

}  // namespace vorrask

#endif
