#include "projects/RayCaster.h"

RayCaster::RayCaster(IProjectCore* core) : m_core(core) {}

RayCaster::~RayCaster() = default;

void RayCaster::Update(float dt)
{
    (void)dt;
}
