// Whether two names are one file, as the file system says: the same file
// through a symbolic or a hard link, another spelling of the path, or
// (where names are case-blind) another case. Names that name nothing yet
// are one where they resolve to the same path. Names in UTF-8.
#pragma once

#include <string>

bool SameFile(const std::string& a, const std::string& b);
