#include "SkeletonTestSupport.h"

#include "projectstore/CoordinateFrame.h"

#include <filesystem>
#include <regex>

using namespace SkeletonTest;

namespace {

// The export header with the timestamp replaced by "<time>".
std::string WithoutTimestamp(const std::string& text)
{
    static const std::regex stamp(R"(Export Timestamp = \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    return std::regex_replace(text, stamp, "Export Timestamp = <time>");
}

const char* kSwcHeader = "#|\n"
                         "#|  Exported from Lumivox:\n"
                         "#|\n"
                         "#|    Project = brain\n"
                         "#|    Export Timestamp = <time>\n"
                         "#|\n"
                         "#|  Type mapping:\n"
                         "#| \n"
                         "#|    0 = undefined\n"
                         "#|    1 = soma\n"
                         "#|    2 = axon\n"
                         "#|    3 = dendrite\n"
                         "#|\n"
                         "\n";

class SWCExport : public SkeletonDatabase {
protected:
    // A chain 10 - 20 - 30 and, apart, the single vertex 5.
    void StoreChainAndPoint()
    {
        PutVertex(10, 1.5, 2, 3, 0.5f, 3);
        PutVertex(20, 0.1, -4, 0, 1, 3);
        PutVertex(30, 0, 0, 1e-3, 0.25f, 2);
        PutVertex(5, 7, 8, 9, 2, 1);
        PutEdge(10, 20);
        PutEdge(20, 30);
        m_manager.InjectDB(m_db);
    }

    SWCManager m_manager;
    ProjectIO::CoordinateFrame m_frame; // centre origin, physical units, voxel 1: no change
};

} // namespace

TEST_F(SWCExport, SwcFilesOnePerComponentWithHeaderAndRenumberedRows)
{
    StoreChainAndPoint();
    ASSERT_TRUE(m_manager.DumpSWC(File("neuron.swc"), m_frame, "brain"));
    // Component 1 is the single vertex 5 (first in id order), component 2 the chain.
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("neuron00000.swc"))), std::string(kSwcHeader) + "1 1 7 8 9 2 -1\n");
    EXPECT_EQ(WithoutTimestamp(ReadFile(File("neuron00001.swc"))),
              std::string(kSwcHeader) + "1 3 1.5 2 3 0.5 -1\n"
                                        "2 3 0.100000001490116 -4 0 1 1\n"
                                        "3 2 0 0 0.00100000004749745 0.25 2\n");
    EXPECT_FALSE(std::filesystem::exists(File("neuron00002.swc")));
}

TEST_F(SWCExport, CsvFilesPositionsAndAdjacency)
{
    StoreChainAndPoint();
    ASSERT_TRUE(m_manager.DumpCSV(File("a.csv"), m_frame));
    EXPECT_EQ(ReadFile(File("a.csv")), "id,type,x,y,z,radius,parent_id\n1,1,7,8,9,2,-1\n");
    EXPECT_EQ(ReadFile(File("a (1).csv")), "id,type,x,y,z,radius,parent_id\n"
                                           "1,3,1.5,2,3,0.5,-1\n"
                                           "2,3,0.100000001490116,-4,0,1,1\n"
                                           "3,2,0,0,0.00100000004749745,0.25,2\n");

    ASSERT_TRUE(m_manager.DumpPositionsCSV(File("p.csv"), m_frame));
    EXPECT_EQ(ReadFile(File("p.csv")), "ID, X, Y, Z, Radius, Type\n"
                                       "6, 7.0000, 8.0000, 9.0000, 2.0000, 1\n"
                                       "11, 1.5000, 2.0000, 3.0000, 0.5000, 3\n"
                                       "21, 0.1000, -4.0000, 0.0000, 1.0000, 3\n"
                                       "31, 0.0000, 0.0000, 0.0010, 0.2500, 2\n");

    ASSERT_TRUE(m_manager.DumpAdjListCSV(File("adj.csv")));
    EXPECT_EQ(ReadFile(File("adj.csv")), "Node ID, Adjacent Node IDs\n11, 21\n21, 11, 31\n31, 21\n");
}

TEST_F(SWCExport, CoordinatesAreConvertedIntoTheCallersFrame)
{
    // Stored voxel (0, 0, 0) of a (2, 2, 4) voxel project is the volume's
    // centre; voxels from the corner put it at half the extent.
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2, 2, 4));
    PutVertex(0, 0, 0, 0, 1, 1);
    m_manager.InjectDB(m_db);
    ProjectIO::CoordinateFrame frame(glm::vec3(2, 2, 4), glm::vec3(100, 100, 50));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    ASSERT_TRUE(m_manager.DumpCSV(File("c.csv"), frame));
    EXPECT_EQ(ReadFile(File("c.csv")), "id,type,x,y,z,radius,parent_id\n1,1,50,50,25,1,-1\n");
}

TEST_F(SWCExport, AnEmptySkeletonWritesHeadersOnly)
{
    m_manager.InjectDB(m_db);
    EXPECT_TRUE(m_manager.DumpSWC(File("e.swc"), m_frame, "brain"));
    EXPECT_TRUE(m_manager.DumpCSV(File("e.csv"), m_frame));
    EXPECT_FALSE(std::filesystem::exists(File("e00000.swc")));
    EXPECT_FALSE(std::filesystem::exists(File("e.csv")));
    ASSERT_TRUE(m_manager.DumpAdjListCSV(File("adj.csv")));
    EXPECT_EQ(ReadFile(File("adj.csv")), "Node ID, Adjacent Node IDs\n");
}

TEST_F(SWCExport, AFileThatCannotBeWrittenIsReportedAsAFailure)
{
    StoreChainAndPoint();
    LumivoxTest::LogCapture log;
    const SB::Path missingFolder = File("no/such/folder/x.swc");
    EXPECT_FALSE(m_manager.DumpSWC(missingFolder, m_frame, "brain"));
    EXPECT_TRUE(log.Contains("Error cannot open file: "));
    EXPECT_TRUE(log.Contains("x00000.swc"));
    EXPECT_FALSE(m_manager.DumpCSV(File("no/such/x.csv"), m_frame));
    EXPECT_FALSE(m_manager.DumpPositionsCSV(File("no/such/p.csv"), m_frame));
    EXPECT_FALSE(m_manager.DumpAdjListCSV(File("no/such/a.csv")));
    EXPECT_FALSE(m_manager.DumpHOC(File("no/such/h.hoc"), m_frame, "brain"));

    // A device that accepts the open but not the bytes (a full disk).
    if (std::filesystem::exists("/dev/full")) {
        log.Clear();
        EXPECT_FALSE(m_manager.DumpAdjListCSV("/dev/full"));
        EXPECT_TRUE(log.Contains("Error writing file"));
    }
}
