#include "cmd/detector_steps.h"

#include "cmd/detectors_setup.h"

namespace cmd {

const strutil::Set delimters{"'", "\"", ",", " ", ">", "<", "`", "\t", "\n", "\r\n", "\r",
                             ".", "(", ")", "_", "-", ":", "|", "=", "\xEF\xBF\xBD"};
const strutil::Set commonEmailSuffixes{};
std::map<std::string, std::vector<std::string>> exactMatchClusters;

void ensureAHOMatcher() {}
void ensureScanSetup() {}

File runDetectorSteps(File f, std::string_view, const scanOptions&, bool) {
  f.MatchesMap();
  return f;
}

File knownFormsFileMetrics(File f, const std::vector<std::string>&) { return f; }

}  // namespace cmd
