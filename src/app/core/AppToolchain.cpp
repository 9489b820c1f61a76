/*
 * Keeps one process-wide factory in a function-local static, which SetFactory overwrites and
 * GetFactory returns by reference.
 */
#include "app/core/AppToolchain.h"

namespace {

IAppToolchain::Factory& FactorySlot()
{
    static IAppToolchain::Factory factory;
    return factory;
}

} // namespace

void IAppToolchain::SetFactory(Factory factory)
{
    FactorySlot() = std::move(factory);
}

const IAppToolchain::Factory& IAppToolchain::GetFactory()
{
    return FactorySlot();
}
