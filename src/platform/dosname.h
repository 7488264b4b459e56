// Characters of DOS file names: the alphabet the 8.3 check of directory
// listings and the listing reader's name test share.
#pragma once

namespace pellox::platform {

// Letters, digits, the code page 437 umlauts and "_^$~!#%&-{}()@'".
bool is_name_char(char c);

}  // namespace pellox::platform
