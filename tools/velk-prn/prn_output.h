// Writing rendered pages: one PNG per page at the printer's resolution (one
// pixel a dot, with the dot pitch recorded), and the whole job as a PDF of
// pages at their paper size.
#pragma once

#include <string>
#include <vector>

#include "render/prn_job.h"

// False with the reason in `problem`.
bool prn_write_png(const prn_page& page, const std::string& path, std::string& problem);
bool prn_write_pdf(const std::vector<prn_page>& pages, const std::string& path, std::string& problem);
