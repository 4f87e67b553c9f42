// The page's one telemetry feed. Subscribe with an instance id:
//   const stop = farsteadTelemetry.subscribe(id, (t) => ...);
import { desktopChannel } from '../native/commandChannel';
import { TelemetryFeed } from './telemetryFeed';

export const farsteadTelemetry = new TelemetryFeed(desktopChannel, (message, detail) => console.warn(message, detail));
