#pragma once

// A live spectral editing session on one cached sample.
struct CqtSpectralSession {
};
