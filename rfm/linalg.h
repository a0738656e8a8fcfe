// Dense linear algebra of the least-squares computations: in-place inversion
// and solution of row-major systems, both without pivoting (the normal
// matrices they serve are symmetric positive definite).
#ifndef VORRASK_RFM_LINALG_H
#define VORRASK_RFM_LINALG_H

#include <type_traits>

namespace vorrask::detail {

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
// callers that must take all their memory before they start writing). Large
// systems split each panel of elimination steps over up to `threads`
// threads, with the same operations on every element in the same order (so
// the same bits for any count).
void solve_with_scratch(const double* a, double* b, int n, double* scratch, int threads = 1);

// Orders up to this one keep the scratch copy on the stack.
constexpr int kSmallOrder = 18;

namespace detail {
// Gaussian elimination without row exchange on the scratch copy s, then back
// substitution into b. Order is int, or std::integral_constant for orders
// known when compiling (the same operations, unrolled). T is double, or a
// vector of doubles holding one independent system per lane (the same
// operations in every lane, so each lane gets the bits of the double form).
// Step k of the elimination on row i > k, r = 1 / s_kk.
template <class T>
inline void eliminate_row(T* s, T* b, int n, int k, int i, const T& r) {
    const T* row_k = s + static_cast<long>(k) * n;
    T* row_i = s + static_cast<long>(i) * n;
    const T sik = row_i[k];
    for (int j = k + 1; j < n; ++j) row_i[j] = row_i[j] - row_k[j] * sik * r;
    b[i] = b[i] - r * sik * b[k];
}

// Back substitution after the elimination.
template <class T, class Order>
inline void substitute(const T* s, T* b, Order order) {
    const int n = order;
    b[n - 1] = b[n - 1] / s[static_cast<long>(n - 1) * n + (n - 1)];
    for (int i = n - 2; i >= 0; --i) {
        const T* row_i = s + static_cast<long>(i) * n;
        for (int j = i + 1; j < n; ++j) b[i] -= row_i[j] * b[j];
        b[i] = b[i] / row_i[i];
    }
}

// Gauss-Jordan inversion in place. Per step k: each row i != k takes its
// pivot-column element, negated and divided by the pivot, and adds that
// multiple of row k (still as it was); then row k gets the reciprocal of the
// pivot and is multiplied by it. The column k is left out of the row loops,
// so that they run over plain ranges.
template <class Order>
inline void invert_steps(double* a, Order order) {
    const int n = order;
    for (int k = 0; k < n; ++k) {
        const double p = a[static_cast<long>(k) * n + k];
        const double* row_k = a + static_cast<long>(k) * n;
        for (int i = 0; i < n; ++i) {
            if (i == k) continue;
            double* row_i = a + static_cast<long>(i) * n;
            row_i[k] = -row_i[k] / p;
            const double f = row_i[k];
            for (int j = 0; j < k; ++j) row_i[j] = row_i[j] + f * row_k[j];
            for (int j = k + 1; j < n; ++j) row_i[j] = row_i[j] + f * row_k[j];
        }
        double* pivot_row = a + static_cast<long>(k) * n;
        pivot_row[k] = 1.0 / p;
        const double r = pivot_row[k];
        for (int j = 0; j < k; ++j) pivot_row[j] = pivot_row[j] * r;
        for (int j = k + 1; j < n; ++j) pivot_row[j] = pivot_row[j] * r;
    }
}

template <class T, class Order>
inline void eliminate_and_substitute(T* s, T* b, Order order) {
    const int n = order;
    for (int k = 0; k < n - 1; ++k) {
        const T r = 1.0 / s[static_cast<long>(k) * n + k];
        for (int i = k + 1; i < n; ++i) eliminate_row(s, b, n, k, i, r);
    }
    substitute(s, b, order);
}
}  // namespace detail

// invert_in_place for an order N fixed when compiling, inline and unrolled
// for the small blocks of inner loops; the same operations and bits.
template <int N>
inline void invert_fixed(double* a) {
    static_assert(N >= 1 && N <= kSmallOrder, "a small matrix");
    detail::invert_steps(a, std::integral_constant<int, N>());
}

// solve for an order N >= 2 fixed when compiling, inline and unrolled for
// the small systems of inner loops; the results are those of solve (lane by
// lane where T is a vector of doubles).
template <int N, class T = double>
inline void solve_fixed(const T* a, T* b) {
    static_assert(N >= 2 && N <= kSmallOrder, "a small system of order 2 or more");
    T s[N * N];
    for (int k = 0; k < N * N; ++k) s[k] = a[k];
    detail::eliminate_and_substitute(s, b, std::integral_constant<int, N>());
}

}  // namespace vorrask::detail

#endif
