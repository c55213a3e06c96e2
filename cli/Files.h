// Reading the files that dulmo is given.
#pragma once

#include <string>

// The whole file, or standard input for "-"; on failure false with the
// reason ("cannot read x.dls: No such file or directory").
bool ReadWholeFile(const std::string& file, std::string& bytes, std::string& error);
// Creates (or empties) file, to find out early whether it can be written.
bool CheckWritable(const std::string& file, std::string& error);
