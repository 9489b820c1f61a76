/* The loop that fills the delta coder's search rows. The coder takes the
 * fastest one this processor runs; every loop gives the same rows, so the
 * same patches. Tests choose each in turn to compare them. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

enum {
    BDELTA_ROWS_BEST = 0,     /* the fastest this processor runs */
    BDELTA_ROWS_PORTABLE = 1, /* plain C, one cell at a time */
    BDELTA_ROWS_AVX2 = 2      /* eight cells at a time with AVX2 */
};

/* Sets the loop of the searches that start after it, for every thread.
 * Returns 1, or 0 (nothing changed) for a loop this processor or build
 * does not have. */
int bdelta_choose_rows_loop(int loop);

#ifdef __cplusplus
}
#endif
