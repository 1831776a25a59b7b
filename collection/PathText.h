#pragma once
// Moved to the platform layer, where every part of the application reaches it.
#include "platform/PathText.h"
