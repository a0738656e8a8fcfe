#include "adjustment/sparse_cholesky.h"
#include "adjustment/supernodal_factor.h"

#include <cholmod.h>

#include <algorithm>
#include <cstring>
#include <vector>

// The dense kernels of the selected inversion, from the BLAS that CHOLMOD
// itself uses (Fortran interface).
extern "C" {
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m,
            const int* n, const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const double* alpha, const double* a, const int* lda, const double* b, const int* ldb,
            const double* beta, double* c, const int* ldc);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* beta, double* c, const int* ldc);
}

namespace vorrask::detail {

struct SparseCholesky::State {
    cholmod_common common;
    cholmod_sparse* a = nullptr;
    cholmod_factor* l = nullptr;
    int order = 0;
    // A supernodal factor is factored here on threads, CHOLMOD's own
    // numeric factorisation being on one.
    bool own_numeric = false;
    SupernodalFactor numeric;
    double predicted_bytes = 0;
    bool over_budget = false;
};

SparseCholesky::SparseCholesky(Form form) : s_(new State) {
    cholmod_start(&s_->common);
    if (form == Form::Simplicial) s_->common.supernodal = CHOLMOD_SIMPLICIAL;
    if (form == Form::Supernodal) s_->common.supernodal = CHOLMOD_SUPERNODAL;
    // Nothing printed: failures come back as results.
    s_->common.print = 0;
    s_->common.error_handler = nullptr;
}

SparseCholesky::~SparseCholesky() {
    if (s_->l) cholmod_free_factor(&s_->l, &s_->common);
    if (s_->a) cholmod_free_sparse(&s_->a, &s_->common);
    cholmod_finish(&s_->common);
    delete s_;
}

bool SparseCholesky::analyse(int order, const int* columns, const int* rows, double budget_bytes) {
    const std::size_t nnz = static_cast<std::size_t>(columns[order]);
    s_->order = order;
    s_->a = cholmod_allocate_sparse(order, order, nnz, 1, 1, -1, CHOLMOD_REAL, &s_->common);
    if (!s_->a) return false;
    std::memcpy(s_->a->p, columns, sizeof(int) * (static_cast<std::size_t>(order) + 1));
    std::memcpy(s_->a->i, rows, sizeof(int) * nnz);
    std::fill(static_cast<double*>(s_->a->x), static_cast<double*>(s_->a->x) + nnz, 0.0);
    s_->l = cholmod_analyze(s_->a, &s_->common);
    if (!s_->l) return false;
    cholmod_factor* l = s_->l;
    // A supernodal factor's values are xsize doubles; a simplicial one's lnz
    // doubles and as many row indices. The selected inversion keeps a
    // double per value of the factor.
    const double values_per_factor = l->is_super ? static_cast<double>(l->xsize) : s_->common.lnz;
    s_->predicted_bytes = values_per_factor * (l->is_super ? 2.0 * sizeof(double)
                                                           : 2.0 * sizeof(double) + sizeof(int));
    if (s_->predicted_bytes > budget_bytes) {
        s_->over_budget = true;
        cholmod_free_factor(&s_->l, &s_->common);
        return true;
    }
    if (!l->is_super) return true;
    // The numeric storage of the supernodal factor, filled by factorise().
    if (!cholmod_change_factor(CHOLMOD_REAL, 1, 1, 1, 1, l, &s_->common) || !l->x) return false;
    SupernodalLayout layout;
    layout.n = order;
    layout.nsuper = static_cast<int>(l->nsuper);
    layout.super = static_cast<const int*>(l->super);
    layout.pi = static_cast<const int*>(l->pi);
    layout.px = static_cast<const int*>(l->px);
    layout.rows = static_cast<const int*>(l->s);
    layout.xsize = l->xsize;
    if (!s_->numeric.prepare(layout, static_cast<const int*>(l->Perm), columns, rows)) return false;
    s_->own_numeric = true;
    return true;
}

double SparseCholesky::predicted_bytes() const { return s_->predicted_bytes; }

bool SparseCholesky::over_budget() const { return s_->over_budget; }

double* SparseCholesky::values() { return static_cast<double*>(s_->a->x); }

bool SparseCholesky::factorise(int threads) {
    if (s_->own_numeric)
        return s_->numeric.factor(static_cast<const double*>(s_->a->x), static_cast<double*>(s_->l->x), threads);
    if (!cholmod_factorize(s_->a, s_->l, &s_->common)) return false;
    if (s_->common.status != CHOLMOD_OK || s_->l->minor != s_->l->n) return false;
    // A simplicial LDL' factor succeeds on an indefinite matrix: its
    // diagonal D must be positive.
    const cholmod_factor* l = s_->l;
    if (!l->is_super && !l->is_ll) {
        const int* lp = static_cast<const int*>(l->p);
        const double* lx = static_cast<const double*>(l->x);
        for (int j = 0; j < s_->order; ++j)
            if (!(lx[lp[j]] > 0)) return false;
    }
    return true;
}

bool SparseCholesky::solve(const double* b, double* x) {
    const std::size_t n = static_cast<std::size_t>(s_->order);
    cholmod_dense* rhs = cholmod_allocate_dense(n, 1, n, CHOLMOD_REAL, &s_->common);
    if (!rhs) return false;
    std::copy(b, b + n, static_cast<double*>(rhs->x));
    cholmod_dense* sol = cholmod_solve(CHOLMOD_A, s_->l, rhs, &s_->common);
    cholmod_free_dense(&rhs, &s_->common);
    if (!sol) return false;
    const double* v = static_cast<const double*>(sol->x);
    std::copy(v, v + n, x);
    cholmod_free_dense(&sol, &s_->common);
    return true;
}

double SparseCholesky::factor_nonzeros() const { return s_->common.lnz; }

// With A(P, P) = L L^T and Z = A(P, P)^-1, Z L = L^-T is upper triangular
// with diagonal 1 / L(j, j), which gives, column by column from the last:
//   Z(i, j) = -(1 / L(j, j)) sum_{k > j} Z(i, k) L(k, j)          (i > j)
//   Z(j, j) = (1 / L(j, j)) (1 / L(j, j) - sum_{k > j} L(k, j) Z(k, j))
// over the rows k of column j (the Takahashi recurrences). Those rows form a
// clique of the factor's graph, so every Z(i, k) needed lies on the
// factor's pattern, in the column of the smaller index: Z is kept on that
// pattern. A supernodal factor takes a supernode S with rows R below it at
// once, with dense kernels: with T = L_RS L_SS^-1,
//   Z_RS = -Z_RR T,   Z_SS = L_SS^-T L_SS^-1 - T^T Z_RS,
// Z_RR gathered from the supernodes after S.
bool SparseCholesky::inverse_on_pattern(double* out, int threads) {
    cholmod_factor* l = s_->l;
    const int n = s_->order;
    std::vector<double> z;
    const int* perm = static_cast<const int*>(l->Perm);
    if (l->is_super) {
        if (!supernodal_inverse(z, threads)) return false;
    } else {
        if (!cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, l, &s_->common)) return false;
        if (!simplicial_inverse(z)) return false;
    }
    std::vector<int> inverse_perm(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) inverse_perm[perm[i]] = i;
    const int* ap = static_cast<const int*>(s_->a->p);
    const int* ai = static_cast<const int*>(s_->a->i);
    for (int col = 0; col < n; ++col)
        for (int e = ap[col]; e < ap[col + 1]; ++e) {
            const int p1 = inverse_perm[ai[e]], p2 = inverse_perm[col];
            const ZEntry at = entry_of(std::min(p1, p2));
            const int hi = std::max(p1, p2);
            const int* found = std::lower_bound(at.rows, at.rows + at.count, hi);
            if (found == at.rows + at.count || *found != hi) return false;
            out[e] = z[at.base + static_cast<std::size_t>(found - at.rows)];
        }
    return true;
}

bool SparseCholesky::simplicial_inverse(std::vector<double>& z) {
    const cholmod_factor* l = s_->l;
    const int n = s_->order;
    const int* lp = static_cast<const int*>(l->p);
    const int* li = static_cast<const int*>(l->i);
    const int* lnz = static_cast<const int*>(l->nz);
    const double* lx = static_cast<const double*>(l->x);
    z.assign(static_cast<std::size_t>(lp[n]), 0.0);
    std::vector<double> acc;
    for (int j = n - 1; j >= 0; --j) {
        const int e0 = lp[j];
        const int count = lnz[j];
        const double d = lx[e0];
        acc.assign(static_cast<std::size_t>(count), 0.0);
        for (int a = 1; a < count; ++a) {
            const int ra = li[e0 + a];
            int b = a;
            const int q_end = lp[ra] + lnz[ra];
            for (int q = lp[ra]; q < q_end && b < count; ++q) {
                if (li[q] != li[e0 + b]) continue;
                const double zq = z[q];
                acc[a] += lx[e0 + b] * zq;
                if (b != a) acc[b] += lx[e0 + a] * zq;
                ++b;
            }
            if (b != count) return false;  // not a clique: cannot happen for a Cholesky factor
        }
        double sum = 0.0;
        for (int a = 1; a < count; ++a) {
            z[e0 + a] = -acc[a] / d;
            sum += lx[e0 + a] * z[e0 + a];
        }
        z[e0] = (1.0 / d - sum) / d;
    }
    return true;
}

namespace {

// The work arrays of one supernode's step.
struct SupernodeScratch {
    std::vector<double> t_block, zrr, zrs, inv, zss;
};

// Chunks of the selected inversion's products (fixed sizes, so the same
// bits for any thread count).
constexpr int kInverseRowChunk = 256;
constexpr int kInverseColumnChunk = 48;

}  // namespace

// Z_S from the Z of the supernodes after S (its ancestors).
static bool invert_supernode(const cholmod_factor* l, int s, const int* super_of, double* z,
                             std::vector<int>& position) {
    // The dense blocks are the call's own: its product tasks may run while
    // the thread takes up other supernodes.
    SupernodeScratch w;
    const int* super = static_cast<const int*>(l->super);
    const int* pi = static_cast<const int*>(l->pi);
    const int* px = static_cast<const int*>(l->px);
    const int* ls = static_cast<const int*>(l->s);
    const double* lx = static_cast<const double*>(l->x);
    const double one = 1.0, zero = 0.0, minus_one = -1.0;
    const int cols = super[s + 1] - super[s];
    const int nsrow = pi[s + 1] - pi[s];
    const int nr = nsrow - cols;
    const int* rows = ls + pi[s];
    const double* lss = lx + px[s];
    double* zs = z + px[s];
    // L_SS^-1 by columns of the identity.
    w.inv.assign(static_cast<std::size_t>(cols) * cols, 0.0);
    for (int c = 0; c < cols; ++c) w.inv[static_cast<std::size_t>(c) * cols + c] = 1.0;
    dtrsm_("L", "L", "N", "N", &cols, &cols, &one, lss, &nsrow, w.inv.data(), &cols);
    // Z_SS = L_SS^-T L_SS^-1 (lower triangle), into a cols x cols scratch.
    w.zss.assign(static_cast<std::size_t>(cols) * cols, 0.0);
    dsyrk_("L", "T", &cols, &cols, &one, w.inv.data(), &cols, &zero, w.zss.data(), &cols);
    if (nr > 0) {
        // T = L_RS L_SS^-1.
        w.t_block.resize(static_cast<std::size_t>(nr) * cols);
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < nr; ++r)
                w.t_block[static_cast<std::size_t>(c) * nr + r] = lss[static_cast<std::size_t>(c) * nsrow + cols + r];
        // (rows independent: chunks of fixed sizes, tasks where there are several)
        double* t_rows = w.t_block.data();
        for (int r0 = 0; r0 < nr; r0 += kInverseRowChunk) {
            const int rows_here = std::min(nr - r0, kInverseRowChunk);
#pragma omp task firstprivate(r0, rows_here) if (nr > kInverseRowChunk)
            dtrsm_("R", "L", "N", "N", &rows_here, &cols, &one, lss, &nsrow, t_rows + r0, &nr);
        }
#pragma omp taskwait
        // Z_RR (lower triangle) from the later supernodes.
        w.zrr.assign(static_cast<std::size_t>(nr) * nr, 0.0);
        for (int p = 0; p < nr;) {
            const int t = super_of[rows[cols + p]];
            const int t_rows = pi[t + 1] - pi[t];
            const int* trows = ls + pi[t];
            for (int i = 0; i < t_rows; ++i) position[trows[i]] = i;
            const double* zt = z + px[t];
            bool clique = true;
            for (; p < nr && super_of[rows[cols + p]] == t; ++p) {
                const std::size_t col = static_cast<std::size_t>(rows[cols + p] - super[t]) * t_rows;
                for (int q = p; q < nr; ++q) {
                    const int at = position[rows[cols + q]];
                    if (at < 0) {
                        clique = false;
                        break;
                    }
                    w.zrr[static_cast<std::size_t>(p) * nr + q] = zt[col + at];
                }
            }
            for (int i = 0; i < t_rows; ++i) position[trows[i]] = -1;
            if (!clique) return false;  // cannot happen for a Cholesky factor
        }
        // Z_RS = -Z_RR T by chunks of rows, then Z_SS -= T^T Z_RS by chunks
        // of columns: chunks of fixed sizes, tasks where there are several.
        for (int p = 0; p < nr; ++p)
            for (int q = p + 1; q < nr; ++q)
                w.zrr[static_cast<std::size_t>(q) * nr + p] = w.zrr[static_cast<std::size_t>(p) * nr + q];
        w.zrs.resize(static_cast<std::size_t>(nr) * cols);
        const double* zrr = w.zrr.data();
        const double* tb = w.t_block.data();
        double* zrs = w.zrs.data();
        double* zss = w.zss.data();
        for (int r0 = 0; r0 < nr; r0 += kInverseRowChunk) {
            const int rows_here = std::min(nr - r0, kInverseRowChunk);
#pragma omp task firstprivate(r0, rows_here) if (nr > kInverseRowChunk)
            dgemm_("N", "N", &rows_here, &cols, &nr, &minus_one, zrr + r0, &nr, tb, &nr, &zero, zrs + r0, &nr);
        }
#pragma omp taskwait
        for (int c0 = 0; c0 < cols; c0 += kInverseColumnChunk) {
            const int cols_here = std::min(cols - c0, kInverseColumnChunk);
#pragma omp task firstprivate(c0, cols_here) if (cols > kInverseColumnChunk)
            dgemm_("T", "N", &cols, &cols_here, &nr, &minus_one, tb, &nr, zrs + static_cast<std::size_t>(c0) * nr, &nr,
                   &one, zss + static_cast<std::size_t>(c0) * cols, &cols);
        }
#pragma omp taskwait
        for (int c = 0; c < cols; ++c)
            for (int r = 0; r < nr; ++r)
                zs[static_cast<std::size_t>(c) * nsrow + cols + r] = w.zrs[static_cast<std::size_t>(c) * nr + r];
    }
    // Z_SS's lower triangle (the one dsyrk formed) into the supernode's rows.
    for (int c = 0; c < cols; ++c)
        for (int r = c; r < cols; ++r)
            zs[static_cast<std::size_t>(c) * nsrow + r] = w.zss[static_cast<std::size_t>(c) * cols + r];
    return true;
}

namespace {

// The supernodal tree top-down: a supernode's Z, then its children's
// subtrees, as tasks where they are large.
struct InverseTree {
    const cholmod_factor* l;
    const int* super_of;
    double* z;
    std::vector<std::size_t> child_first;
    std::vector<int> child;
    std::vector<double> work;  // of each subtree
};

// Subtrees with less work than this run whole in one task.
constexpr double kInverseTaskWork = 2e6;

// Each thread's map from rows to a supernode's positions (-1 outside a
// gather, which has no point where a task could switch).
thread_local std::vector<int> t_inverse_position;

bool invert_subtree(const InverseTree& tree, int s) {
    std::vector<int>& position = t_inverse_position;
    const int n = static_cast<int>(tree.l->n);
    if (position.size() != static_cast<std::size_t>(n)) position.assign(static_cast<std::size_t>(n), -1);
    if (!invert_supernode(tree.l, s, tree.super_of, tree.z, position)) return false;
    bool ok = true;
    for (std::size_t c = tree.child_first[s]; c < tree.child_first[s + 1]; ++c) {
        const int child = tree.child[c];
        if (tree.work[child] >= kInverseTaskWork) {
#pragma omp task firstprivate(child) shared(ok, tree)
            {
                if (!invert_subtree(tree, child)) {
#pragma omp atomic write
                    ok = false;
                }
            }
        } else if (!invert_subtree(tree, child)) {
            ok = false;
        }
    }
#pragma omp taskwait
    return ok;
}

}  // namespace

// A supernode needs only its ancestors in the supernodal tree: each is
// formed by one thread once its parent is (the same bits for any count).
bool SparseCholesky::supernodal_inverse(std::vector<double>& z, int threads) {
    const cholmod_factor* l = s_->l;
    const int n = s_->order;
    const int nsuper = static_cast<int>(l->nsuper);
    const int* super = static_cast<const int*>(l->super);
    const int* pi = static_cast<const int*>(l->pi);
    const int* ls = static_cast<const int*>(l->s);
    z.assign(l->xsize, 0.0);
    std::vector<int> super_of(static_cast<std::size_t>(n));
    for (int t = 0; t < nsuper; ++t)
        for (int c = super[t]; c < super[t + 1]; ++c) super_of[c] = t;
    InverseTree tree{l, super_of.data(), z.data(), {}, {}, {}};
    std::vector<int> parent(static_cast<std::size_t>(nsuper), -1), roots;
    tree.child_first.assign(static_cast<std::size_t>(nsuper) + 1, 0);
    tree.work.assign(static_cast<std::size_t>(nsuper), 0.0);
    for (int s = 0; s < nsuper; ++s) {
        const int cols = super[s + 1] - super[s];
        const double nsrow = pi[s + 1] - pi[s];
        tree.work[s] += nsrow * nsrow * cols;
        if (nsrow > cols) {
            parent[s] = super_of[ls[pi[s] + cols]];
            tree.work[parent[s]] += tree.work[s];
            ++tree.child_first[parent[s] + 1];
        } else {
            roots.push_back(s);
        }
    }
    for (int s = 0; s < nsuper; ++s) tree.child_first[s + 1] += tree.child_first[s];
    tree.child.resize(tree.child_first[nsuper]);
    std::vector<std::size_t> next(tree.child_first.begin(), tree.child_first.end() - 1);
    for (int s = 0; s < nsuper; ++s)
        if (parent[s] >= 0) tree.child[next[parent[s]]++] = s;
    bool ok = true;
#pragma omp parallel num_threads(threads) if (threads > 1)
#pragma omp single
    {
        for (int root : roots) {
#pragma omp task firstprivate(root) shared(ok, tree)
            {
                if (!invert_subtree(tree, root)) {
#pragma omp atomic write
                    ok = false;
                }
            }
        }
    }
    return ok;
}

SparseCholesky::ZEntry SparseCholesky::entry_of(int col) const {
    const cholmod_factor* l = s_->l;
    if (l->is_super) {
        // The column's supernode, by a search of their first columns.
        const int* super = static_cast<const int*>(l->super);
        const int nsuper = static_cast<int>(l->nsuper);
        const int t = static_cast<int>(std::upper_bound(super, super + nsuper + 1, col) - super) - 1;
        const int* pi = static_cast<const int*>(l->pi);
        const int* px = static_cast<const int*>(l->px);
        const int t_rows = pi[t + 1] - pi[t];
        const int offset = col - super[t];
        // Rows from the column's own on: those above it in the supernode
        // belong to earlier columns.
        return {static_cast<const int*>(l->s) + pi[t] + offset, t_rows - offset,
                static_cast<std::size_t>(px[t]) + static_cast<std::size_t>(offset) * t_rows + offset};
    }
    const int* lp = static_cast<const int*>(l->p);
    const int* lnz = static_cast<const int*>(l->nz);
    return {static_cast<const int*>(l->i) + lp[col], lnz[col], static_cast<std::size_t>(lp[col])};
}

}  // namespace vorrask::detail
