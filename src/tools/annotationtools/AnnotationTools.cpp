#include "tools/annotationtools/AnnotationTools.h"

std::unique_ptr<GUIElement> MeasuringToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MeasuringToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
