import { errorText, invoke } from '../native/invoke';
import { workspaceProviders } from '../workspace/hooks';

// Functions for trying the native side by hand from the web view's console.
export function installConsoleHooks(target: Record<string, unknown> = window as never): void {
  target.testJuceAudio = async () => {
    try {
      await invoke('test_native_audio');
      alert('JUCE native audio test succeeded');
    } catch (error) {
      alert(`JUCE audio test failed: ${errorText(error)}`);
    }
  };
  target.testJuceWav = async (path: string) => {
    try {
      await invoke('play_native_wav', { inputPath: path });
    } catch (error) {
      alert(`JUCE WAV playback failed: ${errorText(error)}`);
    }
  };
  // True when the persistent engine started (the producer is told either way).
  const startPersistentEngine = async (): Promise<boolean> => {
    try {
      await invoke('init_audio_engine');
      const ready = await invoke<boolean>('audio_engine_is_ready');
      alert(`Persistent JUCE engine ready: ${ready}`);
      return true;
    } catch (error) {
      alert(`Persistent JUCE engine failed: ${errorText(error)}`);
      return false;
    }
  };
  target.testPersistentAudioEngine = async () => {
    await startPersistentEngine();
  };
  target.testPersistentWav = async (path: string) => {
    if (!(await startPersistentEngine())) return;
    try {
      await invoke('engine_play_wav', { inputPath: path });
    } catch (error) {
      alert(`Persistent JUCE WAV playback failed: ${errorText(error)}`);
    }
  };
  target.testCachedWav = async (path: string, pitch = 0, volume = 100) => {
    try {
      await invoke('init_audio_engine');
      const sampleId = await invoke<number>('cache_audio_file', { inputPath: path });
      await invoke('play_cached_audio', { sampleId, pitchSemitones: pitch, volume });
      return sampleId;
    } catch (error) {
      console.error(error);
      return null;
    }
  };
  target.getFirstNativePath = () => workspaceProviders().tray.samples()[0]?.native_path ?? null;
}
