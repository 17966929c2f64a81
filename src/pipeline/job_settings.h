#pragma once
// The edit jobs' settings as every front end of the pipeline makes them (the window, the
// command line), so that an image is edited the same way whichever started it.
#include <functional>
#include <string>

#include "pipeline/edit_job.h"
#include "keeping/originals_setup.h"

namespace tessaweave {

// The configured endpoint, the usual limits and the originals kept as `originals` says;
// `access_code` is read once per job; `keep_metadata` as config.json says (on by default).
EditJobSettings standard_job_settings(std::function<std::string()> access_code, const OriginalsSetup& originals,
                                      bool keep_metadata = true);

}  // namespace tessaweave
