/* A minimal PortAudio client, for comparison: sets PortAudio up, records 8192 samples of 16-bit
 * mono at 44100 samples/s from the default input through the blocking interface, and ends. */
#include <portaudio.h>
#include <stdio.h>

int main(void) {
    static short samples[8192];
    if (Pa_Initialize() != paNoError) return 1;
    PaStream *stream = NULL;
    int status = 1;
    if (Pa_OpenDefaultStream(&stream, 1, 0, paInt16, 44100, paFramesPerBufferUnspecified, NULL,
                             NULL) == paNoError) {
        if (Pa_StartStream(stream) == paNoError &&
            Pa_ReadStream(stream, samples, 8192) == paNoError) {
            status = 0;
        }
        Pa_CloseStream(stream);
    }
    Pa_Terminate();
    if (status != 0) fputs("headless_minimal: the capture failed\n", stderr);
    return status;
}
