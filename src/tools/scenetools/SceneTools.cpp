#include "tools/scenetools/SceneTools.h"
