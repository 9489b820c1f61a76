// Test double: the application core with recording doubles in place of the
// neighbours whose calls the project tests check (the multiplayer client,
// the projects library, the voice commands, the room, the drawings, the
// narration player and the DVID grabbers it makes). Everything else is the
// application core's own.
//
// Ownership: the core owns its doubles; they outlive every project that is
// destroyed before the core, as the application's own objects do.
#pragma once

#include "support/RecordingDVIDGrabber.h"
#include "support/RecordingDrawingManager.h"
#include "support/RecordingMultiplayerClient.h"
#include "support/RecordingNarrationPlayer.h"
#include "support/RecordingRoomManager.h"
#include "support/RecordingVoiceCommandManager.h"
#include "support/RecordingVolumeLibrary.h"

#include "app/core/Core.h"

#include <memory>

namespace LumivoxTest {

class RecordingCore : public Core {
public:
    // The full object graph; the projects' tests were written against a
    // core whose desktop uses the virtual display.
    RecordingCore() : Core(glm::ivec2(kDefaultDPI)) { SetUseVirtualDisplay(true); }

    MultiplayerClient* GetMultiplayerClient() override { return &m_client; }
    VolumeLibrary* GetVolumeLibrary() override { return &m_library; }
    VoiceCmd::IVoiceCommandManager* GetVoiceCommandManager() override { return &m_voice; }
    IRoomManager* GetRoomManager() override { return &m_room; }
    DrawingManager* GetDrawingManager() override { return &m_drawing; }
    NarrationPlayer* GetNarrationPlayer() override { return &m_narration; }
    std::shared_ptr<IDVIDGrabber> CreateDVIDGrabber() override;

    RecordingMultiplayerClient& Client() { return m_client; }
    RecordingVolumeLibrary& Library() { return m_library; }
    RecordingVoiceCommandManager& Voice() { return m_voice; }
    RecordingRoomManager& Room() { return m_room; }
    RecordingDrawingManager& Drawing() { return m_drawing; }
    RecordingNarrationPlayer& Narration() { return m_narration; }

private:
    RecordingMultiplayerClient m_client;
    RecordingVolumeLibrary m_library;
    RecordingVoiceCommandManager m_voice;
    RecordingRoomManager m_room;
    RecordingDrawingManager m_drawing;
    RecordingNarrationPlayer m_narration{this};
};

} // namespace LumivoxTest
