/*
 * Computes a supernodal Cholesky factor in which each supernode gathers the updates of its
 * descendants just before it is factored. prepare() must succeed first: it works out from the
 * pattern alone where A's entries land, who updates whom, and the supernode tree. factor() then
 * scatters the values into x and descends from the roots, finishing children before their parent,
 * with OpenMP tasks for large subtrees and for chunks of large supernodes. The numeric steps
 * change only x and per-thread scratch, so new values on the same pattern need no new prepare().
 */
#include "adjustment/supernodal_factor.h"

#include <algorithm>

extern "C" {
// Fortran interfaces: every argument goes by address and matrices are stored by columns, hence the
// named constants passed below.
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

namespace vorrask::detail {

bool SupernodalFactor::prepare(const SupernodalLayout& layout, const int* perm, const int* columns,
                               const int* rows) {
    layout_ = layout;
    const int n = layout.n, nsuper = layout.nsuper;
    super_of_.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < nsuper; ++s)
        for (int c = layout.super[s]; c < layout.super[s + 1]; ++c) super_of_[c] = s;

    // Where each entry of A lands: column min(P i, P j), row max of them.
    std::vector<int> inverse(static_cast<std::size_t>(n));
    // perm[i] is the original index placed at position i; the inverse gives the position of an
    // original index.
    for (int i = 0; i < n; ++i) inverse[perm[i]] = i;
    destination_.resize(static_cast<std::size_t>(columns[n]));
    for (int c = 0; c < n; ++c)
        for (int e = columns[c]; e < columns[c + 1]; ++e) {
            const int p1 = inverse[rows[e]], p2 = inverse[c];
            // Only the lower triangle is stored, and the permutation may carry an entry across the
            // diagonal: positions 3 and 7 always mean column 3, row 7.
            const int lo = std::min(p1, p2), hi = std::max(p1, p2);
            const int s = super_of_[lo];
            const int* first = layout.rows + layout.pi[s];
            const int* last = layout.rows + layout.pi[s + 1];
            const int* at = std::lower_bound(first, last, hi);
            // The layout has no slot for this entry, so it does not fit the pattern. The update
            // lists and the tree are left unbuilt, and factor() must not be called.
            if (at == last || *at != hi) return false;
            const std::size_t nsrow = static_cast<std::size_t>(last - first);
            // A supernode is a dense column-major block with nsrow rows: for its third column,
            // nsrow = 5 and row offset 3, the entry lies 2 * 5 + 3 = 13 past px[s].
            destination_[e] = static_cast<std::size_t>(layout.px[s]) +
                              static_cast<std::size_t>(lo - layout.super[s]) * nsrow +
                              static_cast<std::size_t>(at - first);
        }

    // The supernodes each one updates: those of its rows below its columns.
    std::vector<std::vector<int>> updaters(static_cast<std::size_t>(nsuper));
    for (int d = 0; d < nsuper; ++d) {
        const int cols = layout.super[d + 1] - layout.super[d];
        int last_target = -1;
        for (int i = layout.pi[d] + cols; i < layout.pi[d + 1]; ++i) {
            const int t = super_of_[layout.rows[i]];
            // Rows ascend and a supernode's columns are contiguous, so equal targets are adjacent
            // and comparing with the last one avoids duplicates. Since d ascends, each updater
            // list does too, which fixes the order of subtraction.
            if (t != last_target) updaters[t].push_back(d);
            last_target = t;
        }
    }
    updater_first_.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    for (int s = 0; s < nsuper; ++s) updater_first_[s + 1] = updater_first_[s] + updaters[s].size();
    updater_.resize(updater_first_[nsuper]);
    for (int s = 0; s < nsuper; ++s) std::copy(updaters[s].begin(), updaters[s].end(), updater_.begin() + updater_first_[s]);

    // The tree, and each subtree's work: the squared rows times the columns
    // of its supernodes, the size of their dense kernels.
    std::vector<int> parent(static_cast<std::size_t>(nsuper), -1);
    child_first_.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    subtree_work_.assign(static_cast<std::size_t>(nsuper), 0.0);
    for (int s = 0; s < nsuper; ++s) {
        const int cols = layout.super[s + 1] - layout.super[s];
        const double nsrow = layout.pi[s + 1] - layout.pi[s];
        subtree_work_[s] += nsrow * nsrow * cols;
        if (layout.pi[s] + cols < layout.pi[s + 1]) {
            // The first row below the diagonal block names the parent.
            parent[s] = super_of_[layout.rows[layout.pi[s] + cols]];
            subtree_work_[parent[s]] += subtree_work_[s];  // children come before their parent
            ++child_first_[parent[s] + 1];
        } else {
            roots_.push_back(s);
        }
    }
    for (int s = 0; s < nsuper; ++s) child_first_[s + 1] += child_first_[s];
    child_.resize(child_first_[nsuper]);
    std::vector<std::size_t> next(child_first_.begin(), child_first_.end() - 1);
    for (int s = 0; s < nsuper; ++s)
        if (parent[s] >= 0) child_[next[parent[s]]++] = s;
    return true;
}

namespace {

// Each thread's scratch for the supernodes it factors.
thread_local std::vector<int> t_position;
// Kept between calls to avoid reallocation. Between uses t_position holds -1 throughout, so a call
// touches only its own supernode's rows.
thread_local std::vector<double> t_update;

// A supernode's columns are updated, and the rows below its diagonal block
// solved, in chunks of these fixed sizes, each a task: the chunks are the
// same whatever the thread count, so are the bits.
constexpr int kColumnChunk = 48;
constexpr int kRowChunk = 256;

}  // namespace

// Columns c0 .. c1 - 1 of supernode S (offsets in S) take the updates of
// S's descendants, in ascending order: L_S -= L_{R_d >= c0, d} L_{R_d in
// [c0, c1), d}^T.
void SupernodalFactor::update_columns(int s, int c0, int c1, double* x) const {
    const SupernodalLayout& ly = layout_;
    const int k1 = ly.super[s];
    const int nsrow = ly.pi[s + 1] - ly.pi[s];
    const int* srows = ly.rows + ly.pi[s];
    double* xs = x + ly.px[s];
    std::vector<int>& position = t_position;
    std::vector<double>& update = t_update;
    // Refilled only when the order n differs from the last use on this thread; otherwise the reset
    // at the end of this function is relied on.
    if (position.size() != static_cast<std::size_t>(ly.n)) position.assign(static_cast<std::size_t>(ly.n), -1);
    for (int i = 0; i < nsrow; ++i) position[srows[i]] = i;
    const double one = 1.0, zero = 0.0;
    for (std::size_t u = updater_first_[s]; u < updater_first_[s + 1]; ++u) {
        const int d = updater_[u];
        const int dcols = ly.super[d + 1] - ly.super[d];
        const int dnsrow = ly.pi[d + 1] - ly.pi[d];
        const int* drows = ly.rows + ly.pi[d];
        // Rows p1 .. p2 - 1 of d are the columns it updates in this chunk, and rows from p1 on are
        // the ones it changes. With k1 + c0 = 10, k1 + c1 = 14 and rows 11, 13, 17 below d's
        // columns, ncols is 2 and mrows is 3.
        const int* p1_at = std::lower_bound(drows + dcols, drows + dnsrow, k1 + c0);
        const int* p2_at = std::lower_bound(p1_at, drows + dnsrow, k1 + c1);
        const int p1 = static_cast<int>(p1_at - drows), p2 = static_cast<int>(p2_at - drows);
        // The updater list is for the whole supernode, so a descendant may have no row in this
        // chunk.
        if (p1 == p2) continue;
        const int mrows = dnsrow - p1, ncols = p2 - p1;
        update.resize(static_cast<std::size_t>(mrows) * ncols);
        const double* ld = x + ly.px[d];
        dgemm_("N", "T", &mrows, &ncols, &dcols, &one, ld + p1, &dnsrow, ld + p1, &dnsrow, &zero, update.data(),
               &mrows);
        for (int jj = 0; jj < ncols; ++jj) {
            double* column = xs + static_cast<std::size_t>(drows[p1 + jj] - k1) * nsrow;
            const double* from = update.data() + static_cast<std::size_t>(jj) * mrows;
            // Starting at jj skips the part above the diagonal. Each of these rows of d must occur
            // among S's rows, as position would otherwise yield -1.
            for (int ii = jj; ii < mrows; ++ii) column[position[drows[p1 + ii]]] -= from[ii];
        }
    }
    for (int i = 0; i < nsrow; ++i) position[srows[i]] = -1;
}

// L_S = A_S - the descendants' updates, then L_SS = chol(L_SS) and
// L_RS = L_RS L_SS^-T.
bool SupernodalFactor::factor_supernode(int s, double* x) const {
    const SupernodalLayout& ly = layout_;
    const int cols = ly.super[s + 1] - ly.super[s];
    const int nsrow = ly.pi[s + 1] - ly.pi[s];
    double* xs = x + ly.px[s];
    for (int c0 = 0; c0 < cols; c0 += kColumnChunk) {
        const int c1 = std::min(cols, c0 + kColumnChunk);
#pragma omp task firstprivate(c0, c1) if (cols > kColumnChunk)
        // Chunks write disjoint columns and read only finished descendants, so they need no locks;
        // all must be done before the diagonal block is factored.
        update_columns(s, c0, c1, x);
    }
#pragma omp taskwait
    int info = 0;
    dpotrf_("L", &cols, xs, &nsrow, &info);
    // A non-zero info means that the diagonal block is not positive definite; the rows below it
    // are left unsolved.
    if (info != 0) return false;
    const int nr = nsrow - cols;
    const double one = 1.0;
    for (int r0 = 0; r0 < nr; r0 += kRowChunk) {
        const int rows = std::min(nr - r0, kRowChunk);
#pragma omp task firstprivate(r0, rows) if (nr > kRowChunk)
        // In a solve from the right each row is independent, so row chunks can run side by side,
        // sharing the finished diagonal block read-only.
        dtrsm_("R", "L", "T", "N", &rows, &cols, &one, xs, &nsrow, xs + cols + r0, &nsrow);
    }
#pragma omp taskwait
    return true;
}

namespace {

// Subtrees with less work than this run whole in one task.
constexpr double kTaskWork = 2e6;

}  // namespace

bool SupernodalFactor::factor_subtree(int s, double* x) const {
    bool ok = true;
    // The work includes s itself and all below it, so once a subtree is under the limit everything
    // beneath it also stays in the same task.
    const bool spawn = subtree_work_[s] >= kTaskWork;
    for (std::size_t c = child_first_[s]; c < child_first_[s + 1]; ++c) {
        const int child = child_[c];
        if (spawn) {
#pragma omp task shared(ok) firstprivate(child)
            {
                if (!factor_subtree(child, x)) {
#pragma omp atomic write
                    ok = false;
                }
            }
        } else if (!factor_subtree(child, x)) {
            ok = false;
        }
    }
    // The child tasks write to this frame's ok and s reads their columns, so they must end before
    // either is used.
    if (spawn) {
#pragma omp taskwait
    }
    bool mine;
#pragma omp atomic read
    mine = ok;
    // After a failure below, s is skipped and false passes up to the root; sibling subtrees may
    // still run to their end.
    return mine && factor_supernode(s, x);
}

bool SupernodalFactor::factor(const double* a, double* x, int threads) const {
    const std::size_t entries = destination_.size();
    bool ok = true;
#pragma omp parallel num_threads(threads) if (threads > 1)
    {
#pragma omp for schedule(static)
        // Fill positions receive nothing from A and must start at zero. The loop's closing barrier
        // keeps the scatter from starting before the clearing is complete.
        for (std::ptrdiff_t i = 0; i < static_cast<std::ptrdiff_t>(layout_.xsize); ++i) x[i] = 0.0;
#pragma omp for schedule(static)
        for (std::ptrdiff_t e = 0; e < static_cast<std::ptrdiff_t>(entries); ++e) x[destination_[e]] = a[e];
#pragma omp single
        {
            // One thread creates the root tasks and the whole team runs them; the barrier ending
            // the single block waits for them, so ok is final on return.
            for (int root : roots_) {
#pragma omp task shared(ok) firstprivate(root)
                {
                    if (!factor_subtree(root, x)) {
#pragma omp atomic write
                        ok = false;
                    }
                }
            }
        }
    }
    return ok;
}

}  // namespace vorrask::detail
