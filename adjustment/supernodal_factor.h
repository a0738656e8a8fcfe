// The numeric Cholesky factorisation of a supernodal factor whose symbolic
// part CHOLMOD has found (ordering, supernodes, their rows), on threads: a
// supernode needs only its descendants in the supernodal tree, so each
// subtree is a task that waits for its children's tasks before it factors
// its own supernode (small subtrees run whole in one task). Each supernode
// gathers the updates of its descendants in
// ascending order (left-looking), in chunks of columns of a fixed width that
// large supernodes spread over tasks, with the BLAS's and LAPACK's dense
// kernels; the chunks do not depend on the thread count, so neither does
// the factor. CHOLMOD factors on one thread with Debian's serial BLAS.
#ifndef VORRASK_ADJUSTMENT_SUPERNODAL_FACTOR_H
#define VORRASK_ADJUSTMENT_SUPERNODAL_FACTOR_H

#include <cstddef>
#include <vector>

namespace vorrask::detail {

// A supernodal factor's layout, as CHOLMOD keeps it: supernode s holds
// columns super[s] .. super[s + 1] - 1; its rows are rows[pi[s] .. pi[s + 1])
// (its own columns first, ascending), its values a column-major block at
// x[px[s]] with pi[s + 1] - pi[s] rows.
struct SupernodalLayout {
    int n = 0;
    int nsuper = 0;
    const int* super = nullptr;
    const int* pi = nullptr;
    const int* px = nullptr;
    const int* rows = nullptr;
    std::size_t xsize = 0;
};

class SupernodalFactor {
public:
    // The factor of P A P^T (perm[i]: the column of A that is pivot i),
    // with A's lower triangle by columns (columns, rows: its pattern).
    // False where an entry of A falls outside the factor's pattern.
    bool prepare(const SupernodalLayout& layout, const int* perm, const int* columns, const int* rows);

    // The factor's values from A's values, on up to `threads` threads.
    // False where the matrix is not positive definite.
    bool factor(const double* a, double* x, int threads) const;

private:
    void update_columns(int s, int c0, int c1, double* x) const;
    bool factor_supernode(int s, double* x) const;
    bool factor_subtree(int s, double* x) const;

    SupernodalLayout layout_;
    std::vector<int> super_of_;
    std::vector<std::size_t> destination_;  // per entry of A: its place in x
    // Per supernode, the descendants that update it, ascending.
    std::vector<std::size_t> updater_first_;
    std::vector<int> updater_;
    // The supernodal tree: children of each supernode, the roots, and the
    // columns of each subtree (its work, for the size of the tasks).
    std::vector<std::size_t> child_first_;
    std::vector<int> child_;
    std::vector<int> roots_;
    std::vector<double> subtree_work_;
};

}  // namespace vorrask::detail

#endif
