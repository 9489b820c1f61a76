// Key frames and capture on the host interface: one LUMIVOX_WRAP line per
// header (see lumivox/Wrap.i).

// The receivers' base reaches a host under the name it has always had there.
%rename(CaptureReciever) ICaptureReceiver;
// The capture passes take the application's renderers as C++ callables,
// and a callback receiver a C++ callable: the application's, not a host's.
%ignore CaptureManager::CaptureRenderers;
%ignore CaptureManager::DoOffScreenRender;
%ignore CaptureManager::OnScreenRenderDone;
%ignore CaptureManager::RunThumbnailCapture;
%ignore CaptureManager::PrepareTarget;
%ignore CaptureManager::IsPreparingTarget;
%ignore CaptureManager::CreateCallbackReceiver;
%ignore ICaptureManager::CreateCallbackReceiver;
%ignore CallbackCaptureReceiver::CallbackCaptureReceiver;

// The receivers' base is declared with the projects, which ask for
// pictures, and implemented here alone, so it is wrapped here.
LUMIVOX_WRAP("projects/CaptureHost.h")
LUMIVOX_WRAP("narration/CallbackCaptureReceiver.h")
LUMIVOX_WRAP("narration/DroneCaptureReceiver.h")
LUMIVOX_WRAP("narration/CaptureManager.h")
LUMIVOX_WRAP("narration/KeyFrameManager.h")

// The video encoder and the voice-note recorder; the recorder's menu flags
// are a pair of bytes.
%include <std_pair.i>
%template(ByteFlagPair) std::pair<uint8_t, uint8_t>;
LUMIVOX_WRAP("narration/AvatarHost.h")
LUMIVOX_WRAP("narration/KeyFrameCaptureReceiver.h")
LUMIVOX_WRAP("narration/AudioRecorder.h")

// The narration player: a host drives the one the core owns; it makes none
// and never sees the core's side of it.
%ignore NarrationPlayer::NarrationPlayer;
LUMIVOX_WRAP("narration/NarrationPlayer.h")

// The seats and the audio scene. The microphone and loopback seams, the
// OpenAL names and the tone's samples stay on the C++ side.
%feature("flatnested") AudioScene::AudioBuffer;
%ignore AudioDeviceSelector::SetCaptureOpener;
%ignore AudioDeviceSelector::GetCurrentOutputContext;
%ignore AudioDeviceSelector::RenderLoopback;
%ignore StreamingSource::GetSourceName;
%ignore AudioScene::MakeTone;
LUMIVOX_WRAP("narration/SeatPlacement.h")
LUMIVOX_WRAP("narration/AudioDeviceSelector.h")
LUMIVOX_WRAP("narration/StreamingSource.h")
LUMIVOX_WRAP("narration/AudioScene.h")

// The supplemental file manager: a host drives the one the core owns.
%ignore SupplementalFileManager::SupplementalFileManager;
LUMIVOX_WRAP("narration/SupplementalFileManager.h")

// The presentation manager: a host drives the one the core owns. Paths reach
// a host as text, so the tutorials' form (a path among the resources) has a
// name of its own beside the library form (a presentation's name).
%ignore PresentationManager::PresentationManager;
// A location is its number on the surface (0 the resources, 5 the libraries).
%apply int { SB::Location::Type };
%ignore PresentationManager::PlayPresentation(const char*, int);
%ignore PresentationManager::PlayPresentation(const char*);
%rename(PlayPresentationFile) PresentationManager::PlayPresentation(const SB::Path&);
LUMIVOX_WRAP("narration/PresentationManager.h")

// The previews and the teleprompter: a host drives the ones the core owns
// (Core::GetPreview, Core::GetTeleprompter). Their textures and the
// panel's corners stay inside the engine.
%ignore Preview::GetTextures;
%ignore Preview::GetSizes;
%ignore Preview::SetCore;
%ignore Preview::GetCore;
LUMIVOX_WRAP("narration/Preview.h")
LUMIVOX_WRAP("narration/SlidePreview.h")
LUMIVOX_WRAP("narration/ProjectPreview.h")
%ignore Teleprompter::Teleprompter;
%ignore Teleprompter::kFontStyles;
%ignore Teleprompter::GetFrameBuffer;
%ignore Teleprompter::GetTexture;
%ignore Teleprompter::GetGUI;
%ignore Teleprompter::GetPanelCorners;
%ignore Teleprompter::MeasureText;
LUMIVOX_WRAP("narration/Teleprompter.h")
