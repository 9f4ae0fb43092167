// gSOAP input for the shared envelope parts: SOAP Header and Fault serialisers that every service's generated code
// calls globally. Deliberately empty: soapcpp2 adds the envelope structures itself.
