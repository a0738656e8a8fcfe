// The sparse Cholesky factorisation of a block's reduced system, through
// CHOLMOD: the pattern is ordered and analysed once, the values factored
// each iteration, and after the last one the entries of the inverse on the
// pattern are found from the factor (selected inversion by the Takahashi
// recurrences), never the full inverse.
#ifndef VORRASK_ADJUSTMENT_SPARSE_CHOLESKY_H
#define VORRASK_ADJUSTMENT_SPARSE_CHOLESKY_H

#include <cstddef>
#include <limits>
#include <vector>

namespace vorrask::detail {

class SparseCholesky {
public:
    // CHOLMOD chooses the factor's form by its fill; the others are there to
    // test both forms of the selected inversion.
    enum class Form { Automatic, Simplicial, Supernodal };
    explicit SparseCholesky(Form form = Form::Automatic);
    ~SparseCholesky();
    SparseCholesky(const SparseCholesky&) = delete;
    SparseCholesky& operator=(const SparseCholesky&) = delete;

    // The lower triangle of an order x order symmetric matrix, column by
    // column: column c's rows (ascending, the diagonal first) are
    // rows[columns[c] .. columns[c + 1] - 1]. Orders and analyses it, and
    // where the factor and its selected inverse fit budget_bytes
    // (predicted_bytes()) makes the factor's storage; otherwise none is made
    // (over_budget()) and only values() may be used. Returns false when the
    // memory cannot be obtained.
    bool analyse(int order, const int* columns, const int* rows,
                 double budget_bytes = std::numeric_limits<double>::infinity());

    // The memory the factor and the selected inversion's copy of it would
    // take, bytes, from the symbolic analysis (after analyse()).
    double predicted_bytes() const;
    bool over_budget() const;

    // The values of the pattern, in its order: filled by the caller before
    // each factorise().
    double* values();

    // False where the matrix is not positive definite. A supernodal factor
    // is formed on up to `threads` threads (the same bits for any count).
    bool factorise(int threads = 1);

    // x = A^-1 b with the last factor (b and x may be the same array).
    bool solve(const double* b, double* x);

    // The entries of A^-1 at every entry of the pattern, in its order, from
    // the last factor, on up to `threads` threads (the same bits for any
    // count). The factor is changed: call it after the last solve.
    bool inverse_on_pattern(double* out, int threads = 1);

    // Non-zeros of the factor (after factorise()).
    double factor_nonzeros() const;

private:
    struct State;
    bool simplicial_inverse(std::vector<double>& z);
    bool supernodal_inverse(std::vector<double>& z, int threads);
    // Where Z, kept in the factor's layout, holds column col from its
    // diagonal down: the rows and the index of the first.
    struct ZEntry {
        const int* rows;
        int count;
        std::size_t base;
    };
    ZEntry entry_of(int col) const;
    State* s_;
};

}  // namespace vorrask::detail

#endif
