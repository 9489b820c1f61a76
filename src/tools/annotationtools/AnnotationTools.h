// The annotation tools: cut plane, counting, measuring, regions of
// interest, coordinate reader, onion tracker, decorator, point tracer, label
// and ray caster. The component registry reaches every annotation tool's
// logic, scene and menu handler through this header.
#pragma once

#include "tools/annotationtools/CoordinateReaderScene.h"
#include "tools/annotationtools/CoordinateToolMenuHandler.h"
#include "tools/annotationtools/CountingToolLogic.h"
#include "tools/annotationtools/CountingToolMenuHandler.h"
#include "tools/annotationtools/CountingToolScene.h"
#include "tools/annotationtools/CutPlane.h"
#include "tools/annotationtools/CutPlaneToolMenuHandler.h"
#include "tools/annotationtools/CutPlaneToolScene.h"
#include "tools/annotationtools/DecoratorToolLogic.h"
#include "tools/annotationtools/DecoratorToolMenuHandler.h"
#include "tools/annotationtools/DecoratorToolScene.h"
#include "tools/annotationtools/LabelToolLogic.h"
#include "tools/annotationtools/MeasuringToolLogic.h"
#include "tools/annotationtools/MeasuringToolMenuHandler.h"
#include "tools/annotationtools/MeasuringToolScene.h"
#include "tools/annotationtools/OnionTrackerToolLogic.h"
#include "tools/annotationtools/OnionTrackerToolMenuHandler.h"
#include "tools/annotationtools/OnionTrackerToolScene.h"
#include "tools/annotationtools/PointTracerLogic.h"
#include "tools/annotationtools/PointTracerToolMenuHandler.h"
#include "tools/annotationtools/PointTracerToolScene.h"
#include "tools/annotationtools/RayCasterToolLogic.h"
#include "tools/annotationtools/RayCasterToolMenuHandler.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMenuHandler.h"
#include "tools/annotationtools/RoiToolScene.h"
