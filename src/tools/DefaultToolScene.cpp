#include "tools/DefaultToolScene.h"

void DefaultToolScene::LoadControllerModel(bool) {}
