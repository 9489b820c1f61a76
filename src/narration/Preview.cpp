/*
 * Init loads even while hidden; Update waits for shown and dirty.
 */
#include "narration/Preview.h"

#include "render/Texture.h"

Preview::~Preview() = default;

void Preview::Update(float dt)
{
    (void)dt;
    if (m_shown && m_dirty)
        Load();
}

void Preview::Init()
{
    Load();
}
