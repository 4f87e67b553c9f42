import { errorText, invoke } from '../native/invoke';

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
  target.testPersistentAudioEngine = async () => {
    try {
      await invoke('init_audio_engine');
      const ready = await invoke<boolean>('audio_engine_is_ready');
      alert(`Persistent JUCE engine ready: ${ready}`);
    } catch (error) {
      alert(`Persistent JUCE engine failed: ${errorText(error)}`);
    }
  };
  target.testPersistentWav = async (path: string) => {
    try {
      await invoke('init_audio_engine');
      const ready = await invoke<boolean>('audio_engine_is_ready');
      alert(`Persistent JUCE engine ready: ${ready}`);
    } catch (error) {
      alert(`Persistent JUCE engine failed: ${errorText(error)}`);
      return;
    }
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
  target.getFirstNativePath = () => null;
}
