// Preconditioned conjugate gradients on a block's reduced system, where its
// Cholesky factor would not fit the memory budget: the matrix is used as
// assembled (the lower triangle on ReducedPattern's layout) and never
// factored; the preconditioner is block Jacobi, the inverse of every free
// image's own m x m diagonal block (scale-free within an image, whose
// linear terms are in pixels per pixel and its shifts in pixels).
//
// The same bits for any thread count: each element of a product is summed
// by one thread in the pattern's order, and every dot product is the sum,
// in order, of fixed chunks each summed in order.
#ifndef VORRASK_ADJUSTMENT_REDUCED_CG_H
#define VORRASK_ADJUSTMENT_REDUCED_CG_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "adjustment/sparse_pattern.h"

namespace vorrask::detail {

class ReducedConjugateGradients {
public:
    // The blocks above the diagonal seen from their lower image: for each
    // free image g, the rows f < g whose block row holds g. Once per call.
    void prepare(const ReducedPattern& pattern);

    // x = A^-1 b to a relative residual |b - A x| <= tolerance |b| (x
    // starts at 0), with A's values on the pattern. False where a diagonal
    // block is not positive definite or the iterations do not reach the
    // tolerance; iterations: those run.
    bool solve(const double* values, const double* b, double* x, double tolerance, int threads,
               long long* iterations);

    // The entries of A^-1 at every entry of the pattern, in its order: one
    // solve per parameter with its unit vector, to the given relative
    // residual; the solves run in groups of kColumns that share each
    // product's pass over the matrix (each solve's sums are those it has
    // alone), the groups spread over the threads (each on one).
    bool inverse_on_pattern(const double* values, double* out, double tolerance, int threads,
                            long long* iterations);

    static constexpr int kColumns = 8;

private:
    // Vectors of B columns, element i of column c at i B + c.
    struct Work {
        std::vector<double> r, z, p, q;
    };
    bool factor_blocks(const double* values);
    template <int B>
    void multiply(const double* values, const double* x, double* y, int threads) const;
    template <int B>
    void precondition(const double* r, double* z, int threads) const;
    template <int B>
    void dot(const double* a, const double* b, int threads, double* out) const;
    // B solves at once (b and x with B columns); `columns` of them are
    // wanted, the others are left at 0.
    template <int B>
    bool run(const double* values, const double* b, double* x, int columns, double tolerance, int threads,
             Work& w, long long* iterations) const;

    const ReducedPattern* pattern_ = nullptr;
    std::size_t order_ = 0;
    // Per free image g: blocks (f, local) of rows f < g that hold g,
    // ascending f.
    std::vector<std::size_t> lower_first_;
    std::vector<int> lower_row_;
    std::vector<int> lower_local_;
    // Per free image: the Cholesky factor of its diagonal block (m x m,
    // lower, row-major).
    std::vector<double> block_factor_;
    Work work_;
};

}  // namespace vorrask::detail

#endif
