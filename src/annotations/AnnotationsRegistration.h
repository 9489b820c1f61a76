// Start-up registration of the annotation managers with the project store,
// which reaches the counting-point, measurement, onion-series and
// point-trace files only through the factories of AnnotationServices.h.
//
// Call once at start-up, before any project opens (the factories are read
// without a lock afterwards). Calling it again sets the same factories.
#pragma once

namespace Annotations {

void RegisterServices();

} // namespace Annotations
