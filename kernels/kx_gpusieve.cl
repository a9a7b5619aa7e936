/* Device sieve kernels: CalcModularInverses, CalcBitToClear, SegSieve. */
