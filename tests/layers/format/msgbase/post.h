// The posting code may.
#pragma once
#include "config/settings.h"
