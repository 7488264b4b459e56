// Fixture for the layering check.
#pragma once
