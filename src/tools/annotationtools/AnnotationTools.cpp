/*
 * Gives the cut plane, coordinate, onion tracker, decorator and ray caster tools the same minimal
 * menu behaviour: CreateMenu loads the common empty layout, and EventReceiver_OnEvent drops its
 * action unread. The handlers share no state here, so the body of one can change without touching
 * the others.
 */
#include "tools/annotationtools/AnnotationTools.h"

std::unique_ptr<GUIElement> CutPlaneToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void CutPlaneToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> CoordinateToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void CoordinateToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> OnionTrackerToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void OnionTrackerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> DecoratorToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void DecoratorToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}

std::unique_ptr<GUIElement> RayCasterToolMenuHandler::CreateMenu()
{
    return LoadMenu(kEmptyMenuLayout);
}

void RayCasterToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) {}
