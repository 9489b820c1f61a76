// RegistrationImages: the image side of ElastixRegistration, the series it
// holds and the operations on them (reading a series, writing the fixed
// image, registering a moving image onto it and writing the result). The
// ITK implementation keeps its headers in its own source file, built as a
// module that Create loads on first use. Tests put in images of their own.
//
// Failures are thrown as std::exception with a message that names the file.
//
// Thread safety: none; ElastixRegistration reads and writes the images from
// one thread at a time (the host's while idle, the worker's while it runs).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class RegistrationImages {
public:
    virtual ~RegistrationImages() = default;

    // The number of series held; series 0 is the fixed image.
    virtual size_t Count() const = 0;
    // Reads the files as one 3-D image and appends it.
    virtual void AddSeries(const std::vector<std::string>& files) = 0;
    // Writes the fixed image to target as unsigned 16-bit, rescaled to 0 to
    // 65535; the held image stays as it was read.
    virtual void WriteFixed(const std::string& target) = 0;
    // Registers series index onto series 0 and writes the result to target
    // as unsigned 16-bit, rescaled to 0 to 65535.
    virtual void WriteRegistered(size_t index, const std::string& target) = 0;

    // The images read and written with ITK, registered with the elastix
    // program found on PATH.
    static std::unique_ptr<RegistrationImages> Create();
};
