// The engine's playback telemetry: where the sound that plays now stands.
import type { CommandChannel } from './commandChannel';

export interface PlaybackTelemetry {
  positionSeconds: number;
  durationSeconds: number;
  playing: boolean;
}

export function readPlaybackTelemetry(channel: CommandChannel): Promise<PlaybackTelemetry | null> {
  return channel<PlaybackTelemetry | null>('get_native_playback_telemetry');
}

// How far the sound has played, 0..1; null while it has no duration.
export function playedFraction(telemetry: PlaybackTelemetry | null): number | null {
  const duration = Number(telemetry?.durationSeconds) || 0;
  if (duration <= 0) return null;
  return Math.min(1, (Number(telemetry?.positionSeconds) || 0) / duration);
}
