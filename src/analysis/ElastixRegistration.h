// ElastixRegistration: aligns up to four image series. The first series
// added is the fixed image; each later one is registered onto it (elastix:
// translation, affine, then B-spline). WriteRegisteredFiles writes the fixed
// image and the registered ones, each as unsigned 16-bit rescaled to 0 to
// 65535, in the background on the process-wide task pool while the host
// polls GetProgress.
//
// Ownership: the host owns the object; its destructor waits for work still
// running. The images live in a state shared with the work.
//
// Thread safety: AddImageSeries and WriteRegisteredFiles are called from the
// host's thread and are refused (logged error, false) while work runs;
// GetProgress may be called from any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#ifndef SWIG
class RegistrationImages;
#endif

class ElastixRegistration {
public:
    static constexpr size_t kMaxImages = 4;

    ElastixRegistration();
    ~ElastixRegistration();
    ElastixRegistration(const ElastixRegistration&) = delete;
    ElastixRegistration& operator=(const ElastixRegistration&) = delete;

    // Reads one series (files that together form one 3-D image) and appends
    // it. False with a logged error for a fifth series, while work runs, or
    // when the series cannot be read.
    bool AddImageSeries(const std::vector<std::string>& files);
    // Checks that there is one target per image, sets the progress to 0 and
    // queues the work; returns at once. A failure inside the work is logged
    // with its target and that output is skipped; the progress reaches 1.
    bool WriteRegisteredFiles(const std::vector<std::string>& targets);
    // 0 to 1: 0.1 once the fixed image is written, then 0.9 / (n - 1) per
    // registered image, 1 at the end.
    float GetProgress();

#ifndef SWIG
    // With images of the caller's own (tests).
    explicit ElastixRegistration(std::unique_ptr<RegistrationImages> images);

private:
    struct State;
    std::shared_ptr<State> m_state;
#endif
};
