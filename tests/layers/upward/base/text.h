// Fixture for the layering check: a floor above the platform.
#pragma once
#include "platform/fs.h"
