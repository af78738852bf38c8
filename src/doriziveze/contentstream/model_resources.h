// The document model's page resources as the content road's resources.
#pragma once

#include <memory>

#include "doriziveze/contentstream/resources.h"
#include "doriziveze/model/resources.h"

namespace doriziveze::contentstream {

// Absent resources give absent.
std::shared_ptr<const ContentResources> NewModelResources(std::shared_ptr<model::PdfPageResources> resources);

}  // namespace doriziveze::contentstream
