// The speech library (pocketsphinx, sphinxbase and its audio layer), opened
// on first use. Private to the voice commands: only the recogniser and its
// PCM source include this header (and the library's with it).
//
// Only a program that listens for voice commands needs the speech library,
// while it and its dependencies (the sound server's client with its codecs,
// BLAS and LAPACK) were a fifth of the shared objects every process loaded
// before its first line. So the engine does not link it; the recogniser
// opens it here when a microphone is there to listen to, and calls it
// through this table.
//
// Thread safety: LoadSphinx may be called from any thread; the first call
// opens the libraries, the others wait for it and share its outcome.
#pragma once

#include <pocketsphinx.h>
#include <sphinxbase/ad.h>
#include <sphinxbase/err.h>
#include <sphinxbase/jsgf.h>

#include <string>

// Each function the voice commands call, with the library that holds it.
#define LUMIVOX_SPHINX_FUNCTIONS(X)                                                                         \
    X(sphinxad, ad_open_sps)                                                                                \
    X(sphinxad, ad_start_rec)                                                                               \
    X(sphinxad, ad_read)                                                                                    \
    X(sphinxad, ad_close)                                                                                   \
    X(sphinxbase, err_set_logfp)                                                                            \
    X(sphinxbase, err_set_callback)                                                                         \
    X(sphinxbase, cmd_ln_init)                                                                              \
    X(sphinxbase, cmd_ln_free_r)                                                                            \
    X(sphinxbase, cmd_ln_float_r)                                                                           \
    X(sphinxbase, jsgf_parse_string)                                                                        \
    X(sphinxbase, jsgf_grammar_free)                                                                        \
    X(sphinxbase, jsgf_get_rule)                                                                            \
    X(sphinxbase, jsgf_build_fsg)                                                                           \
    X(sphinxbase, fsg_model_free)                                                                           \
    X(sphinxbase, fsg_model_word_id)                                                                        \
    X(pocketsphinx, ps_args)                                                                                \
    X(pocketsphinx, ps_init)                                                                                \
    X(pocketsphinx, ps_free)                                                                                \
    X(pocketsphinx, ps_get_logmath)                                                                         \
    X(pocketsphinx, ps_set_search)                                                                          \
    X(pocketsphinx, ps_get_search)                                                                          \
    X(pocketsphinx, ps_set_fsg)                                                                             \
    X(pocketsphinx, ps_get_fsg)                                                                             \
    X(pocketsphinx, ps_start_utt)                                                                           \
    X(pocketsphinx, ps_end_utt)                                                                             \
    X(pocketsphinx, ps_process_raw)                                                                         \
    X(pocketsphinx, ps_get_in_speech)                                                                       \
    X(pocketsphinx, ps_get_hyp)

namespace VoiceCmd {

struct SphinxFunctions {
#define LUMIVOX_SPHINX_POINTER(library, name) decltype(&::name) name = nullptr;
    LUMIVOX_SPHINX_FUNCTIONS(LUMIVOX_SPHINX_POINTER)
#undef LUMIVOX_SPHINX_POINTER
};

// The table, once every library opened and every function was found;
// nullptr otherwise, with the reason in `error` (the library or function
// that is missing). The first call that finds it also routes the library's
// messages into the log.
const SphinxFunctions* LoadSphinx(std::string* error = nullptr);

// The table of a successful LoadSphinx. Only code that runs after one may
// call it.
const SphinxFunctions& Sphinx();

} // namespace VoiceCmd
