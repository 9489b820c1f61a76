/*
 * Keeps one process-wide set of factories, built on first use, which registrations modify in
 * place.
 */
#include "projectstore/AnnotationServices.h"

#include <mutex>

namespace ProjectIO {

namespace {

std::mutex g_servicesMutex;

AnnotationServices& Services()
{
    static AnnotationServices services;
    return services;
}

} // namespace

const AnnotationServices& GetAnnotationServices()
{
    return Services();
}

void RegisterAnnotationServices(const std::function<void(AnnotationServices&)>& update)
{
    // Held while update runs, so update must not itself call RegisterAnnotationServices.
    std::lock_guard<std::mutex> lock(g_servicesMutex);
    update(Services());
}

} // namespace ProjectIO
