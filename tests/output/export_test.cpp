#include "tests/engine/fixture.h"
