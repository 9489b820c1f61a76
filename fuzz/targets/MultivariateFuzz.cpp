// Multivariate tables (CSV) imported into a project's database; the first
// byte says whether the first line names the columns.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "analysis/MVDLoader.h"

LUMIVOX_FUZZ_TARGET(multivariate)
{
    if (size < 1)
        return 0;
    const bool header = (data[0] & 1) != 0;
    const SB::Path path = LumivoxFuzz::WriteInput("table.csv", data + 1, size - 1);
    MVD::Loader loader(LumivoxFuzz::Database());
    loader.IngestFromCSV(path, header);
    return 0;
}
