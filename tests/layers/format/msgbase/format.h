// A format file that reaches the composer and the configuration.
#pragma once
#include "msgbase/compose.h"
#include "config/settings.h"
#include "log/paths.h"
