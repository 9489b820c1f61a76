/*
 * Counts component type ids up from zero; menu handlers share a single one.
 */
#include "tools/ComponentTypeId.h"

namespace {
int g_nextComponentTypeId = 0;
} // namespace

int ComponentTypeIdDetail::DrawId()
{
    return g_nextComponentTypeId++;
}

int GetMenuHandlerComponentId()
{
    return ComponentTypeId<MenuHandlerComponentFamily>();
}
