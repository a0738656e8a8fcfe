// Writes an RPC file, reads it back and projects one ground point into the
// image: the smallest use of the library.
#include <cstdio>
#include <cstring>

#include "vorrask.h"

int main() {
    _rpc_2 rpc;
    std::memset(&rpc, 0, sizeof(rpc));
    rpc.LINE_OFF = 5000.5;
    rpc.LINE_SCALE = 5000;
    rpc.SAMP_OFF = 4999.5;
    rpc.SAMP_SCALE = 5000;
    rpc.LAT_OFF = 34.25;
    rpc.LAT_SCALE = 0.05;
    rpc.LONG_OFF = 108.95;
    rpc.LONG_SCALE = 0.06;
    rpc.HEIGHT_OFF = 500;
    rpc.HEIGHT_SCALE = 500;
    rpc.LINE_NUM_COEFF[2] = -1.0;  // line runs south
    rpc.LINE_NUM_COEFF[3] = 0.03;  // a little height parallax
    rpc.LINE_DEN_COEFF[0] = 1.0;
    rpc.SAMP_NUM_COEFF[1] = 1.0;  // sample runs east
    rpc.SAMP_DEN_COEFF[0] = 1.0;

    CLASS_RFM rfm;
    const char* path = "example.rpc";
    if (!rfm.WriteRPCParameters(path, rpc)) return 1;
    _rpc_2 read;
    if (!rfm.ReadRPCParameters(path, &read)) return 1;
    double sample = 0, line = 0;
    rfm.BackProjectionRMF(read, &sample, &line, 108.97, 34.24, 420.0);
    std::printf("ground (108.97, 34.24, 420 m) -> sample %.6f, line %.6f\n", sample, line);
    std::remove(path);
    return 0;
}
