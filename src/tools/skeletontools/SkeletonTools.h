// The neuron skeleton tools: tracing and proofreading. Each class lives in
// its own file pair; this header gathers them for the component registry.
#pragma once

#include "tools/skeletontools/ProofreadToolLogic.h"
#include "tools/skeletontools/ProofreadToolScene.h"
#include "tools/skeletontools/SWCToolLogic.h"
#include "tools/skeletontools/SWCToolMenuHandler.h"
#include "tools/skeletontools/SWCToolScene.h"
