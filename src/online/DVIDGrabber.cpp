#include "online/DVIDGrabber.h"

void DVIDGrabber::Render(const SB::Camera* camera, BaseProject* project)
{
    // The slice view comes with the remote volume reader.
    (void)camera, (void)project;
}

void DVIDGrabber::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
}
