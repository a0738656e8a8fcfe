// Functions whose inner loops evaluate the model are built twice, for AVX
// (three-operand forms, four-lane vectors) and for the x86-64 baseline; the
// loader picks the one the processor runs (GNU ifunc). Neither contracts
// multiply-add pairs, so both give the same bits. Elsewhere the marker is
// empty and the baseline build is all there is (also with Clang, which does
// not clone function templates).
#ifndef VORRASK_RFM_INSTRUCTION_SETS_H
#define VORRASK_RFM_INSTRUCTION_SETS_H

#if defined(__x86_64__) && defined(__ELF__) && defined(__GNUC__) && !defined(__clang__)
#define VORRASK_AVX_CLONES __attribute__((target_clones("avx", "default")))
#endif
#ifndef VORRASK_AVX_CLONES
#define VORRASK_AVX_CLONES
#endif

#endif
