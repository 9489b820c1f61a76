#include "tools/annotationtools/AnnotationTools.h"

std::unique_ptr<GUIElement> CutPlaneToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> MeasuringToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void MeasuringToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
