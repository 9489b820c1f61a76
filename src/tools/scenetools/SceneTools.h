// The scene and presentation tools: transformation, camera, voice
// recorder, multiplayer, key frames, remote slices, drone director, narrator
// and drawing.
//
// The transformation tool, the remote slice tool, the key-frame tool, the
// narrator tool and the drone director tool have file pairs of their own
// (TransformationTool*.h, DVIDSliceTool.h, KeyFrameTool*.h, NarratorTool*.h,
// DroneDirectorTool.h). Until each tool is
// built, every other class here is the least component of its kind under
// its registered name: a logic does nothing, a scene draws the controller
// as DefaultToolScene does, a menu handler shows an empty panel. A tool's
// real classes replace these, under
// the same names.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/ToolMenuHandler.h"
#include "tools/ToolComponent.h"
#include "tools/scenetools/CameraToolLogic.h"
#include "tools/scenetools/DVIDSliceTool.h"
#include "tools/scenetools/DrawingTool.h"
#include "tools/scenetools/DroneDirectorTool.h"
#include "tools/scenetools/KeyFrameToolLogic.h"
#include "tools/scenetools/KeyFrameToolMenuHandler.h"
#include "tools/scenetools/KeyFrameToolScene.h"
#include "tools/scenetools/NarratorToolLogic.h"
#include "tools/scenetools/NarratorToolMenuHandler.h"
#include "tools/scenetools/TransformationTool.h"
#include "tools/scenetools/TransformationToolMenuHandler.h"
#include "tools/scenetools/TransformationToolScene.h"
#include "tools/scenetools/VoiceRecorderToolLogic.h"
#include "tools/scenetools/VoiceRecorderToolMenuHandler.h"

