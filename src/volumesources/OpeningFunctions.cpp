#include "volumesources/OpeningFunctions.h"

#include "volumesources/EmptyReader.h"

#include <memory>

DataProvider OpenEmptyReader()
{
    return DataProvider(std::make_shared<EmptyReader>());
}

DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                             int32_t frameCount)
{
    return DataProvider(std::make_shared<EmptyReader>(size, channels, dataType, frameCount));
}
