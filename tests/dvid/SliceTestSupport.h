// Instances and configurations the block fetcher's and slice service's
// tests share.
#pragma once

#include "dvid/SliceService.h"

#include "support/FakeDVIDServer.h"

#include "DVIDTestHelpers.h"

#include <string>

namespace DVIDTest {

// A grey instance stored as "JPEG" (blocks arrive as JPEG) or as "LZ4"
// (blocks are asked for uncompressed).
inline LumivoxTest::FakeDVIDServer::Instance GreyInstance(const std::string& compression, uint32_t blockSize)
{
    LumivoxTest::FakeDVIDServer::Instance instance;
    instance.blockSize = blockSize;
    const std::string edge = std::to_string(blockSize);
    instance.info = "{\"Base\": {\"TypeName\": \"uint8blk\", \"Compression\": \"" + compression +
                    "\"}, \"Extended\": {\"BlockSize\": [" + edge + ", " + edge + ", " + edge + "]}}";
    return instance;
}

inline LumivoxTest::FakeDVIDServer::Instance LabelInstance(uint32_t blockSize)
{
    LumivoxTest::FakeDVIDServer::Instance instance;
    instance.typeName = "labelarray";
    instance.blockSize = blockSize;
    return instance;
}

// What the remote slice view asks for. A refused connection fails at once;
// the stall limit leaves a loaded machine (or a sanitizer build) time to
// answer, and the stall test sets its own.
inline lowtis::DVIDSliceConfig SliceConfig(const LumivoxTest::FakeDVIDServer& server, const std::string& instance)
{
    lowtis::DVIDSliceConfig config;
    config.expiry_seconds = 0;
    config.cache_megabytes = 1000;
    config.decoded_cache_megabytes = 1000;
    config.server_address = server.Base();
    config.uuid = server.Uuid();
    config.instance_name = instance;
    config.limits = QuickLimits();
    config.limits.connect_timeout_seconds = 10;
    config.limits.stall_seconds = 10;
    return config;
}

inline size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace DVIDTest
