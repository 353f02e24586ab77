#include "QorLookAndFeel.h"
