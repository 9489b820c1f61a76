// The image analysis tool: multivariate data shown as scatter plots. Its
// logic and menu handler are registered under "MultivariateDataToolLogic"
// and "MultivariateDataToolMenuHandler".
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/analysistools/MultivariateDataToolLogic.h"
#include "tools/analysistools/MultivariateDataToolMenuHandler.h"
