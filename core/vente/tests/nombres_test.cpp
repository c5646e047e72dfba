#include <gtest/gtest.h>

#include "core/vente/nombres.h"
