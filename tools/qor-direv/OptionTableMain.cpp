// qor-direv-option-table: prints qor-direv's option table as JSON, for
// tools/manual/manual.py to make the bash completion from.
#include "Options.h"

#include <iostream>

int main()
{
    std::cout << qor::cli::optionTable();
    return 0;
}
