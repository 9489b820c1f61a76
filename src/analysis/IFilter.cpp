/*
 * Makes the asynchronous calls assert; IsAsyncDone then returns false, so nothing is reported as
 * finished.
 */
#include "analysis/IFilter.h"

#include "foundation/Assert.h"

void IFilter::RunAsync()
{
    VXASSERT(false, "No async implemented");
}

bool IFilter::IsAsyncDone()
{
    VXASSERT(false, "No asyc implemented");
    return false;
}

void IFilter::FinishAsync()
{
    VXASSERT(false, "No async implemented");
}
